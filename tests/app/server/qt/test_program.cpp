// The server program as a process of its own: on a fresh data folder it
// shows the set-up state with no port open, a second copy ends with the
// warning, and SIGTERM ends it cleanly; on a site that is set up it listens
// and serves a remote session of this test process; in the login-failed and
// upgrade states it opens no port.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/server/core/lwxcontroller.h"
#include "app/server/core/lwxenginehost.h"
#include "app/server/core/lwxinifile.h"
#include "app/server/core/lwxversion.h"
#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/net/client/cvnremotesession.h"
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

// The ports of the TCP sockets the process listens on (IPv4 and IPv6).
std::vector<int32_t> ListeningPorts(pid_t process) {
  std::set<std::string> inodes;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(process) + "/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::vector<int32_t> ports;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == "0A" && inodes.count(inode) != 0)
        ports.push_back(static_cast<int32_t>(std::stoi(local.substr(local.find(':') + 1), nullptr, 16)));
    }
  }
  return ports;
}
int ListeningSockets(pid_t process) { return static_cast<int>(ListeningPorts(process).size()); }

// Waits (boundedly) until the file holds the text.
bool WaitForText(const std::string& path, const std::string& text, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (Read(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

constexpr const char16_t* kSupportUser = u"tmbrqvxkln";
constexpr const char16_t* kSupportPassword = u"#7k!Rb&zP+m2~Lq";

// The site the program finds in root: its configuration, made here, and the
// stored values; the server's port is the system's choice, so that tests
// running side by side never meet.
struct TSite {
  TTempFolder Root;
  cvn::TKnownFolders Folders{Root.NativePath() + "/program/", Root.NativePath() + "/data/",
                             Root.NativePath() + "/documents/"};
  cvn::TSystemAppClock Clock;

  TSite() {
    EnsureFolder(Folders.ConfigFolder);
    EnsureFolder(Folders.DocumentsFolder);
    TIniFile ini(Folders.DocumentsFolder + "LodgewiseServer.ini");
    ini.WriteString("Server", "Port", "0");
    ini.Save();
  }
  // The engine over the site's configuration, as the program opens it.
  std::unique_ptr<TServerEngineHost> Host() { return std::make_unique<TServerEngineHost>(Folders, Clock); }
  void Store(const std::string& name, const std::string& value) {
    TIniFile ini(Folders.ConfigFolder + "Registry.ini");
    ini.WriteString("Settings", name, value);
    ini.Save();
  }
  // The support account, a hotel database whose settings row has the
  // end-of-day flag set, and the stored values of a site set up for this
  // version.
  void SetUp() {
    auto host = Host();
    host->CreateSupportAccount();
    const std::string folder = Root.NativePath("hotel");
    fs::create_directories(folder);
    host->Query(u"CREATE DATABASE \"LodgewiseDB\" PATH " + QuotedSQLString(Utf8ToUtf16(folder)));
    host->Query(u"CREATE TABLE master (id INTEGER, isendof BOOLEAN)", {}, u"LodgewiseDB");
    host->Query(u"INSERT INTO master VALUES (1, TRUE)", {}, u"LodgewiseDB");
    Store("Created", "2026-12-16");
    Store("v", std::string(kProductVersion));
  }
};

// A remote session of this process on the program's loopback port.
struct TRemoteClient {
  TCVNEngineManager Engine;
  TCVNRemoteSessionManager Session{Engine, false};
  explicit TRemoteClient(int32_t port) {
    Session.SetAddress(u"127.0.0.1");
    Session.SetPort(port);
    Session.SetPing(false);
    Session.Open(u"frontdesk", u"Desk", u"Front desk");
    Session.Login(kSupportUser, kSupportPassword);
  }
  void Run(std::u16string_view sql) {
    TCVNDatabaseManager* database = Session.OpenDatabase(u"LodgewiseDB", ltShared);
    TCVNStatementManager* statement = database->PrepareStatement(sql);
    statement->Execute();
    database->FreeStatementManager(statement);
    Session.CloseDatabase(database);
  }
};

std::string Joined(const std::vector<std::u16string>& values) {
  std::string text;
  for (const auto& value : values) text += (text.empty() ? "" : ",") + Utf16ToUtf8(value);
  return text;
}

TEST(ServerProgram, ASiteThatIsSetUpServesARemoteSessionOfAnotherProcessAndSIGTERMStopsIt) {
  TSite site;
  site.SetUp();
  const std::string errors = site.Root.NativePath("server.txt");
  const pid_t server = StartProgram(site.Root.NativePath(), errors);
  ASSERT_GT(server, 0);
  const bool started = WaitForText(errors, "Start-up state: running.", 120);
  if (!started) kill(server, SIGKILL);
  ASSERT_TRUE(started) << Read(errors);
  const std::vector<int32_t> ports = ListeningPorts(server);
  ASSERT_FALSE(ports.empty());
  {
    TRemoteClient client(ports[0]);
    client.Run(u"UPDATE master SET id = 7");
    client.Session.Logout();
    client.Session.Close();
  }
  // A session still logged in when the program is asked to end.
  std::optional<TRemoteClient> late;
  EXPECT_NO_THROW(late.emplace(ports[0]));
  kill(server, SIGTERM);
  const int status = WaitFor(server, 60);
  if (status < 0) kill(server, SIGKILL);
  EXPECT_EQ(status, 0) << Read(errors);
  const std::string text = Read(errors);
  EXPECT_NE(text.find("Stopping the server."), std::string::npos) << text;
  // No box was shown: the start-up and the stop went without a fault.
  for (const char* box : {"Warning: ", "Error: ", "Question"})
    EXPECT_EQ(text.find(box), std::string::npos) << text;
  // The client's statement is in the database, and the start-up cleared the
  // end-of-day flag.
  auto host = site.Host();
  EXPECT_EQ(Joined(host->Query(u"SELECT id FROM master", {}, u"LodgewiseDB")), "7");
  EXPECT_EQ(Joined(host->Query(u"SELECT isendof FROM master", {}, u"LodgewiseDB")), "FALSE");
  if (late) {
    try {
      late->Session.Close();
    } catch (const ECVNException&) {
      // The server went: the client may hear of it.
    }
  }
}

// The start-up states that do not serve: the program opens no port in them.
TEST(ServerProgram, TheLoginFailedAndUpgradeStatesOpenNoPort) {
  struct TCase {
    const char* State;
    std::function<void(TSite&)> Make;
  };
  const TCase cases[] = {
      {"upgrade",
       [](TSite& site) {
         site.SetUp();
         site.Store("v", "1.0.0.0");
       }},
      {"login failed",
       [](TSite& site) {
         site.SetUp();
         auto host = site.Host();
         host->Query(u"ALTER USER \"Administrator\" PASSWORD 'changed'");
         host->Query(u"ALTER USER \"tmbrqvxkln\" PASSWORD 'changed too'");
       }},
  };
  for (const TCase& at : cases) {
    SCOPED_TRACE(at.State);
    TSite site;
    at.Make(site);
    const std::string errors = site.Root.NativePath("server.txt");
    const pid_t server = StartProgram(site.Root.NativePath(), errors);
    ASSERT_GT(server, 0);
    const bool started = WaitForText(errors, std::string("Start-up state: ") + at.State + ".", 120);
    if (!started) kill(server, SIGKILL);
    ASSERT_TRUE(started) << Read(errors);
    EXPECT_EQ(ListeningSockets(server), 0);
    kill(server, SIGTERM);
    const int status = WaitFor(server, 60);
    if (status < 0) kill(server, SIGKILL);
    EXPECT_EQ(status, 0) << Read(errors);
  }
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
  EXPECT_TRUE(WaitForText(errors, "Start-up state: initial set-up.", 120)) << Read(errors);
  EXPECT_EQ(ListeningSockets(first), 0);

  kill(first, SIGTERM);
  EXPECT_EQ(WaitFor(first, 60), 0) << Read(errors);
  // Nothing was set up: no stored value was written.
  EXPECT_FALSE(fs::exists(root.NativePath("data/Registry.ini")));
}

}  // namespace
}  // namespace cvn::test
