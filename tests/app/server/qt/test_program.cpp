// The server program as a process of its own: on a fresh data folder it
// shows the set-up state with no port open, a second copy ends with the
// warning, and SIGTERM ends it cleanly.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

// Starts the program with the data and documents folders of root, its
// standard error into the file; answers its process ID. Everything the child
// needs is made before the fork: it only redirects and runs the program.
pid_t StartProgram(const std::string& root, const std::string& errorFile) {
  const std::string data = "LODGEWISE_DATA_DIR=" + root + "/data";
  const std::string documents = "LODGEWISE_DOCUMENTS_DIR=" + root + "/documents";
  const std::string path = std::string("PATH=") + (getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin");
  const std::string home = "HOME=" + root;
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string sanitizer = std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "");
  const char* environment[] = {data.c_str(), documents.c_str(), "QT_QPA_PLATFORM=offscreen",
                               path.c_str(), home.c_str(),      sanitizer.c_str(),
                               nullptr};
  const int error = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (error < 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    dup2(error, STDERR_FILENO);
    execle(CVN_SERVER_PROGRAM, CVN_SERVER_PROGRAM, static_cast<char*>(nullptr), environment);
    _exit(4);
  }
  close(error);
  return child;
}

// Waits (boundedly) for the process to end; its exit status, or -1.
int WaitFor(pid_t child, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The TCP sockets the process listens on (IPv4 and IPv6).
int ListeningSockets(pid_t process) {
  std::set<std::string> inodes;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(process) + "/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  int listening = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == "0A" && inodes.count(inode) != 0) ++listening;
    }
  }
  return listening;
}

TEST(ServerProgram, AFreshDataFolderShowsTheSetUpStateWithNoPortAndSIGTERMEndsIt) {
  TTempFolder root;
  const std::string errors = root.NativePath("first.txt");
  const pid_t first = StartProgram(root.NativePath(), errors);
  ASSERT_GT(first, 0);
  // Start-up is done once the support account exists in the configuration
  // and the lock is held; a second copy then gets the warning and ends.
  const std::string lock = root.NativePath("data/LodgewiseServer.lock");
  const std::string config = root.NativePath("data/LWXConfig.CVNCfg");
  std::string second;
  for (int attempt = 0; attempt < 300; ++attempt) {
    if (fs::exists(lock) && fs::exists(config)) {
      const pid_t copy = StartProgram(root.NativePath(), root.NativePath("second.txt"));
      EXPECT_EQ(WaitFor(copy, 60), 0);
      second = Read(root.NativePath("second.txt"));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(second.find("You are already running Lodgewise Database Server!\n\nOnly 1 copy can run on a PC!"),
            std::string::npos)
      << second;
  EXPECT_EQ(WaitFor(first, 0), -1) << "the first copy ended: " << Read(errors);
  EXPECT_EQ(ListeningSockets(first), 0);

  kill(first, SIGTERM);
  EXPECT_EQ(WaitFor(first, 60), 0) << Read(errors);
  // Nothing was set up: no stored value was written.
  EXPECT_FALSE(fs::exists(root.NativePath("data/Registry.ini")));
}

}  // namespace
}  // namespace cvn::test
