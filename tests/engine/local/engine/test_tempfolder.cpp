#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/foundation/base/cvnformat.h"
#include "engine/local/engine/cvntempfolder.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

// A process ID that no process has any more: a child that has ended.
pid_t DeadProcess() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

TEST(TempFolder, PrivateWhileItLivesAndOnlyDeadProcessesFoldersAreSwept) {
  TTempFolder base;
  const std::string dead = base.NativePath("cvn-" + std::to_string(DeadProcess()) + "-abcdef");
  const std::string alive = base.NativePath("cvn-" + std::to_string(getppid()) + "-ghijkl");
  const std::string other = base.NativePath("someone-else");
  for (const std::string& folder : {dead, alive, other}) {
    fs::create_directories(folder);
    std::ofstream(folder + "/file") << "x";
  }
  TTempFolder outside;
  fs::create_directory_symlink(outside.NativePath(),
                               base.NativePath("cvn-" + std::to_string(DeadProcess()) + "-linked"));
  std::ofstream(outside.NativePath("keep")) << "x";

  std::string made;
  {
    TCVNTempFolder folder(base.Path());
    made = Utf16ToUtf8(folder.Path());
    EXPECT_TRUE(made.starts_with(base.NativePath("cvn-" + std::to_string(getpid()) + "-")));
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    std::ofstream(made + "/temp") << "x";
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(alive + "/file"));
    EXPECT_TRUE(fs::exists(other + "/file"));
    EXPECT_TRUE(fs::exists(outside.NativePath("keep")));  // a link is not followed, nor removed
    // A second engine of this process leaves the first one's folder alone.
    TCVNTempFolder second(base.Path());
    EXPECT_TRUE(fs::exists(made + "/temp"));
  }
  EXPECT_FALSE(fs::exists(made));
}

}  // namespace
}  // namespace cvn::test
