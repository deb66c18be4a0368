/*
 * Checks that a file can be held open across its removal and closed later. Each test makes its own
 * temporary folder, takes a handle by path or by folder handle and name, and passes it to
 * CloseRemovedFileLater. WaitForLateCloses comes before any look at the result, since the close
 * need not have happened when the handing over returns.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/foundation/platform/cvnlateclose.h"

namespace cvn {
namespace {

class TFolder {
 public:
  TFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cvnlateclose.XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so pattern holds the real
    // path only after this call.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    FPath = pattern;
  }
  ~TFolder() { std::filesystem::remove_all(FPath); }
  std::string File(const char* name, int64_t size) const {
    const std::string path = FPath + "/" + name;
    std::ofstream(path, std::ios::binary) << std::string(static_cast<size_t>(size), 'x');
    return path;
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

TEST(CvnLateCloseThreads, HoldsOnlyLargeRegularFilesAndClosesThemLater) {
  TFolder folder;
  // The two sizes sit on either side of the limit: one byte below it is refused, exactly
  // CVNLateCloseMinSize is held.
  const std::string small = folder.File("small", CVNLateCloseMinSize - 1);
  const std::string large = folder.File("large", CVNLateCloseMinSize);
  std::filesystem::create_symlink(large, folder.Path() + "/link");
  EXPECT_EQ(HoldFileForRemoval(small.c_str()), -1);
  EXPECT_EQ(HoldFileForRemoval((folder.Path() + "/link").c_str()), -1);  // never through a link
  EXPECT_EQ(HoldFileForRemoval((folder.Path() + "/missing").c_str()), -1);
  EXPECT_EQ(HoldFileForRemoval(folder.Path().c_str()), -1);  // a folder

  const int held = HoldFileForRemoval(large.c_str());
  ASSERT_GE(held, 0);
  struct stat heldFacts {};
  // Device and inode are noted while the handle is surely open; they identify the file later, when
  // the bare number may mean something else.
  ASSERT_EQ(fstat(held, &heldFacts), 0);
  ASSERT_EQ(unlink(large.c_str()), 0);
  // The removed file lives on behind the handle until the close.
  char first = 0;
  // The offset is that of the last byte, so a read of 1 shows that the full length is still there.
  EXPECT_EQ(pread(held, &first, 1, CVNLateCloseMinSize - 1), 1);
  EXPECT_EQ(first, 'x');
  CloseRemovedFileLater(held);
  WaitForLateCloses();
  // Closed: the number is free, or another thread of the process has since
  // been given it for some other file.
  struct stat nowFacts {};
  errno = 0;
  if (fstat(held, &nowFacts) == 0)
    EXPECT_FALSE(nowFacts.st_dev == heldFacts.st_dev && nowFacts.st_ino == heldFacts.st_ino);
  else
    EXPECT_EQ(errno, EBADF);
  CloseRemovedFileLater(-1);  // nothing to close
  WaitForLateCloses();
}

TEST(CvnLateCloseThreads, HoldsByNameInAFolder) {
  TFolder folder;
  folder.File("large", CVNLateCloseMinSize);
  const int handle = open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(handle, 0);
  const int held = HoldFileForRemovalAt(handle, "large");
  EXPECT_GE(held, 0);
  EXPECT_EQ(HoldFileForRemovalAt(handle, "missing"), -1);
  // The held file has a descriptor of its own, so the folder's handle can go first.
  close(handle);
  CloseRemovedFileLater(held);
  WaitForLateCloses();
}

}  // namespace
}  // namespace cvn
