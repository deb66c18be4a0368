/*
 * Runs the environment class against the real Linux system: clocks, ids, error codes, known
 * folders, temporary files and shared libraries. Two helpers keep the tests from disturbing each
 * other: EnvVars changes environment variables and restores them, and ScratchDir supplies a folder
 * that is deleted afterwards. Tests that depend on variables set them before creating a
 * TCVNEnvironment and declare it later, so it is destroyed while they still apply. One test forks
 * a child and kills it to leave a folder behind.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "engine/foundation/platform/cvnenv.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {
namespace {

namespace fs = std::filesystem;

// Lets names be compared with std::string and printed readably in failure messages.
std::string U8(const TCVNString& s) { return Utf16ToUtf8(s); }

TEST(CvnEnvironment, CalcElapsedTimeIsUnsigned32BitDifference) {
  // The tick counter wraps at 2^32: 4294967290 is 6 before the wrap and 10 is after it, so 16
  // ticks passed. As a static_assert it also requires the function to be constexpr.
  static_assert(TCVNEnvironment::CalcElapsedTime(4294967290u, 10u) == 16u);
  const struct {
    uint32_t begin, end, elapsed;
  } cases[] = {
      {4294967290u, 10u, 16u},         {100u, 250u, 150u}, {7u, 7u, 0u}, {0u, 4294967295u, 4294967295u},
      {10u, 4294967290u, 4294967280u},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TCVNEnvironment::CalcElapsedTime(c.begin, c.end), c.elapsed) << c.begin;
}

TEST(CvnEnvironment, TickCountFollowsSleep) {
  uint32_t begin = TCVNEnvironment::TickCount();
  TCVNEnvironment::Sleep(20);
  uint32_t elapsed = TCVNEnvironment::CalcElapsedTime(begin, TCVNEnvironment::TickCount());
  EXPECT_GE(elapsed, 19u);  // whole milliseconds of both readings are cut off
  EXPECT_LT(elapsed, 5000u);
}

TEST(CvnEnvironment, CoarseTickCountTrailsTickCountByAtMostATick) {
  for (int i = 0; i < 3; ++i) {
    const uint32_t coarse = TCVNEnvironment::CoarseTickCount();
    const uint32_t precise = TCVNEnvironment::TickCount();
    // Read second, the precise clock is never behind; a tick is at most 10 ms
    // (room is left for the thread being put aside between the two reads).
    EXPECT_LT(TCVNEnvironment::CalcElapsedTime(coarse, precise), 200u);
    TCVNEnvironment::Sleep(15);
  }
  const uint32_t begin = TCVNEnvironment::CoarseTickCount();
  TCVNEnvironment::Sleep(30);
  const uint32_t elapsed = TCVNEnvironment::CalcElapsedTime(begin, TCVNEnvironment::CoarseTickCount());
  EXPECT_GE(elapsed, 19u);  // one tick of up to 10 ms and the cut-off milliseconds
  EXPECT_LT(elapsed, 5000u);
}

TEST(CvnEnvironmentThreads, IdsAndNames) {
  EXPECT_EQ(TCVNEnvironment::ProcessID(), static_cast<int32_t>(getpid()));
  uint32_t mine = TCVNEnvironment::ThreadID();
  uint32_t other = 0;
  // The join makes the thread's write to other visible here, before the values are compared.
  std::thread([&] { other = TCVNEnvironment::ThreadID(); }).join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(other, 0u);
  EXPECT_NE(mine, other);

  TCVNString computer = TCVNEnvironment::ComputerName();
  EXPECT_FALSE(computer.empty());
  EXPECT_LE(computer.size(), 15u);

  // A user id without a password entry gives null, and the name is then not checked.
  if (passwd* pw = getpwuid(geteuid())) {
    EXPECT_EQ(U8(TCVNEnvironment::UserName()), pw->pw_name);
  }

  fs::path module = U8(TCVNEnvironment::ModuleFileName());
  EXPECT_TRUE(module.is_absolute());
  // Tied to the file name of the test program, so renaming that binary needs a change here.
  EXPECT_EQ(module.filename(), "test_foundation");
}

TEST(CvnEnvironment, ErrorTextsAndLastError) {
  EXPECT_EQ(TCVNEnvironment::ErrorMessage(ENOENT), u"No such file or directory");
  EXPECT_FALSE(TCVNEnvironment::ErrorMessage(123456).empty());  // unknown codes still get a text

  TCVNEnvironment::SetLastError(EACCES);
  EXPECT_EQ(TCVNEnvironment::LastError(), EACCES);
  try {
    TCVNEnvironment::RaiseLastError();
    FAIL() << "no exception";
  } catch (const ECVNOSError& e) {
    // An engine error that keeps the system's number and text.
    EXPECT_EQ(e.OSError(), EACCES);
    EXPECT_EQ(e.ErrorCode(), CVN_ERROR_FILE_MANAGER);
    // The engine's own message wraps the system text and number; EACCES is 13 on Linux.
    EXPECT_EQ(e.ErrorMsg(), u"File manager error (Permission denied (OS error 13))");
  }
}

// Sets environment variables for one test and puts the old values back.
class EnvVars {
 public:
  // An empty optional means the variable did not exist before, so it is removed rather than set to
  // an empty string.
  ~EnvVars() {
    for (const auto& [name, value] : FSaved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  void Set(const std::string& name, const char* value) {
    // Just the first change of a name saves the old value. A second Set would otherwise store the
    // test's own value as the original.
    if (!FSaved.count(name)) {
      const char* old = getenv(name.c_str());
      // The text is copied because a later setenv may invalidate the pointer that getenv returned.
      FSaved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name.c_str(), value, 1);
    else
      unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> FSaved;
};

// A scratch folder for one test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp requires the six X at the end and overwrites them in place, hence the modifiable
    // string.
    std::string pattern = (fs::temp_directory_path() / "cvntest-XXXXXX").string();
    FPath = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing when a file can't be removed.
    fs::remove_all(FPath, ec);
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

TEST(CvnEnvironment, KnownFoldersFollowOverridesThenXdgThenHome) {
  const struct {
    const char* cvnApp;
    const char* cvnCommon;
    const char* cvnDocs;
    const char* xdgData;
    const char* xdgDocs;
    const char* appData;
    const char* commonData;
    const char* documents;
  } cases[] = {
      // Nothing but HOME: the XDG defaults below it.
      {nullptr, nullptr, nullptr, nullptr, nullptr, "/h/.local/share", "/h/.local/share", "/h/Documents"},
      // XDG folders win over HOME; a relative XDG value does not count.
      {nullptr, nullptr, nullptr, "/x/data/", "/x/docs", "/x/data", "/x/data", "/x/docs"},
      {nullptr, nullptr, nullptr, "rel/data", "rel/docs", "/h/.local/share", "/h/.local/share",
       "/h/Documents"},
      // One override per role wins over everything.
      {"/o/app//", "/o/common", "/o/docs/", "/x/data", "/x/docs", "/o/app", "/o/common", "/o/docs"},
      {nullptr, "/o/common", nullptr, "/x/data", nullptr, "/x/data", "/o/common", "/h/Documents"},
  };
  for (const auto& c : cases) {
    // Created anew for each row, so no variable of one row reaches the next. A null entry removes
    // the variable.
    EnvVars vars;
    vars.Set("HOME", "/h");
    vars.Set(CVN_APPDATA_DIR_VAR, c.cvnApp);
    vars.Set(CVN_COMMONDATA_DIR_VAR, c.cvnCommon);
    vars.Set(CVN_DOCUMENTS_DIR_VAR, c.cvnDocs);
    vars.Set("XDG_DATA_HOME", c.xdgData);
    vars.Set("XDG_DOCUMENTS_DIR", c.xdgDocs);
    TCVNEnvironment env;
    // Trailing separators are dropped, so "/o/app//" gives "/o/app". Without overrides this folder
    // and the common one are the same.
    EXPECT_EQ(U8(env.AppDataDirectory()), c.appData) << c.appData;
    EXPECT_EQ(U8(env.CommonDataDirectory()), c.commonData) << c.commonData;
    EXPECT_EQ(U8(env.DocumentsDirectory()), c.documents) << c.documents;
  }
}

TEST(CvnEnvironment, RelativeOverrideIsTakenFromTheCurrentFolder) {
  EnvVars vars;
  vars.Set(CVN_DOCUMENTS_DIR_VAR, "docs/here");
  TCVNEnvironment env;
  EXPECT_EQ(fs::path(U8(env.DocumentsDirectory())), fs::current_path() / "docs/here");
}

TEST(CvnEnvironment, TemporaryFilesArePrivate) {
  ScratchDir scratch;
  ASSERT_FALSE(scratch.Path().empty());
  EnvVars vars;
  vars.Set(CVN_TEMP_DIR_VAR, scratch.Path().c_str());
  std::string dir;
  {
    // The inner block ends the environment's life early, so the check after it can see whether the
    // folder was removed.
    TCVNEnvironment env;
    dir = U8(env.TempDirectory());
    ASSERT_FALSE(dir.empty());
    // rfind with start 0 tests for a prefix: it returns 0 just when the text begins with it.
    EXPECT_EQ(dir.rfind(scratch.Path() + "/cvn-", 0), 0u) << dir;
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(U8(env.TempDirectory()), dir);  // one folder per environment

    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Access for the owner alone; the mask strips the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::string a = U8(env.TempFileName());
    std::string b = U8(env.TempFileName());
    EXPECT_NE(a, b);
    for (const auto& name : {a, b}) {
      EXPECT_EQ(name.rfind(dir + "cvn", 0), 0u) << name;
      // lstat doesn't follow links, so the next check proves a regular file and not a link to one.
      ASSERT_EQ(lstat(name.c_str(), &st), 0) << name;
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      // The file already exists and is empty, so the name is reserved and not merely proposed.
      EXPECT_EQ(st.st_size, 0);
    }
  }
  EXPECT_FALSE(fs::exists(dir));  // the environment takes its folder along
}

TEST(CvnEnvironment, AKilledProcessesTemporaryFolderIsRemovedWhenTheNextOneIsMade) {
  ScratchDir scratch;
  ASSERT_FALSE(scratch.Path().empty());
  EnvVars vars;
  vars.Set(CVN_TEMP_DIR_VAR, scratch.Path().c_str());
  // A process that made its folder and was killed: no exit removed it.
  int pipes[2];
  // The child reports its folder name through this pipe, since the parent can't see its memory.
  ASSERT_EQ(pipe(pipes), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipes[0]);
    TCVNEnvironment env;
    const std::string dir = U8(env.TempDirectory());
    // _exit ends the child at once, without running destructors or the rest of the tests in a
    // second process.
    if (write(pipes[1], dir.data(), dir.size()) != static_cast<ssize_t>(dir.size())) _exit(3);
    // SIGKILL can't be caught, so the destructor of env doesn't run and the folder stays.
    raise(SIGKILL);
  }
  // While the parent holds a write end open, read can't report the end of data and the loop below
  // would hang.
  close(pipes[1]);
  std::string dead;
  char buffer[512];
  for (ssize_t got; (got = read(pipes[0], buffer, sizeof buffer)) > 0;)
    dead.append(buffer, static_cast<size_t>(got));
  close(pipes[0]);
  int status = 0;
  // Collects the child. Until then it is a zombie whose process id still exists, and its folder
  // could pass for that of a running process.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(dead.rfind(scratch.Path() + "/cvn-" + std::to_string(child) + "-", 0), 0u) << dead;
  ASSERT_TRUE(fs::exists(dead));
  // The folder of a process that runs (this one's parent) stays.
  const std::string alive = scratch.Path() + "/cvn-" + std::to_string(getppid()) + "-abcdef";
  // Made by hand with the id of a running process in its name, which is what must protect it.
  fs::create_directory(alive);

  TCVNEnvironment env;
  // Asking for the folder is what triggers the cleanup, so the checks on the other two come after
  // it.
  const std::string made = U8(env.TempDirectory());
  EXPECT_EQ(made.rfind(scratch.Path() + "/cvn-" + std::to_string(getpid()) + "-", 0), 0u) << made;
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(alive));
}

TEST(CvnEnvironment, TemporaryFolderFailureGivesEmptyNames) {
  ScratchDir scratch;
  EnvVars vars;
  // The configured folder doesn't exist and is not created; failure shows as empty names rather
  // than an exception.
  std::string missing = scratch.Path() + "/no/such/folder";
  vars.Set(CVN_TEMP_DIR_VAR, missing.c_str());
  TCVNEnvironment env;
  EXPECT_TRUE(env.TempDirectory().empty());
  EXPECT_TRUE(env.TempFileName().empty());
}

// Absolute file name of the C library this program runs with.
std::string LibcPath() {
  std::string found;
  // The callback is a plain C function pointer, so the lambda can't capture and gets the result
  // string through data.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (name.find("/libc.so") != std::string::npos) {
          *static_cast<std::string*>(data) = name;
          // A value other than 0 ends the walk over the loaded objects at the first match.
          return 1;
        }
        return 0;
      },
      &found);
  return found;
}

TEST(CvnEnvironment, LibrariesLoadOnlyByAbsoluteName) {
  for (const char16_t* name : {u"libc.so.6", u"./libc.so.6", u"", u"lib/../libc.so.6"}) {
    // Clears the error, so the EINVAL checked below must come from this call and not from the
    // previous round.
    TCVNEnvironment::SetLastError(0);
    EXPECT_EQ(TCVNEnvironment::LoadLibrary(name), nullptr) << U8(name);
    EXPECT_EQ(TCVNEnvironment::LastError(), EINVAL) << U8(name);
  }

  ScratchDir scratch;
  EXPECT_EQ(TCVNEnvironment::LoadLibrary(Utf8ToUtf16(scratch.Path() + "/missing.so")), nullptr);
  EXPECT_EQ(TCVNEnvironment::LastError(), ENOENT);
  std::string notLibrary = scratch.Path() + "/text.so";
  // The temporary stream is closed at the end of this statement, so the text is on file before the
  // load is tried.
  std::ofstream(notLibrary) << "not a library";
  EXPECT_EQ(TCVNEnvironment::LoadLibrary(Utf8ToUtf16(notLibrary)), nullptr);
  EXPECT_EQ(TCVNEnvironment::LastError(), ELIBBAD);

  std::string libc = LibcPath();
  ASSERT_FALSE(libc.empty());
  TCVNLibraryHandle handle = TCVNEnvironment::LoadLibrary(Utf8ToUtf16(libc));
  ASSERT_TRUE(TCVNEnvironment::LibraryLoaded(handle)) << libc;
  auto getPid = reinterpret_cast<pid_t (*)()>(TCVNEnvironment::GetFunctionPtr(handle, u"getpid"));
  ASSERT_NE(getPid, nullptr);
  // Calling the function proves that the pointer leads to the right export, not just that it isn't
  // null.
  EXPECT_EQ(getPid(), getpid());
  EXPECT_EQ(TCVNEnvironment::GetFunctionPtr(handle, u"NoSuchExportAnywhere"), nullptr);
  // A null handle finds nothing (it must not mean "search everything").
  EXPECT_EQ(TCVNEnvironment::GetFunctionPtr(nullptr, u"getpid"), nullptr);

  // Takes the handle by reference and sets it to null, which makes the second call below harmless.
  TCVNEnvironment::FreeLibrary(handle);
  EXPECT_EQ(handle, nullptr);
  TCVNEnvironment::FreeLibrary(handle);  // a null handle is left alone
  EXPECT_FALSE(TCVNEnvironment::LibraryLoaded(handle));
}

}  // namespace
}  // namespace cvn
