/*
 * Resolves the data folders once, when Environment() builds its single instance, and wraps POSIX
 * calls for temporary files, names, clocks, errors and libraries. The temporary folder alone is
 * made later: TempFileName asks TempDirectory, which clears leftovers of dead processes, creates
 * the folder under FTempLock and records the owning process for the destructor. Names cross the
 * interface as UTF-16 and are converted to UTF-8 for the system. Failed lookups answer an empty
 * string or null, while errno carries the reason to LastError and RaiseLastError, so it must be
 * read before another call changes it.
 */
#include "engine/foundation/platform/cvnenv.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/foundation/text/cvncodepage.h"

namespace cvn {

namespace {

namespace fs = std::filesystem;

// An unset variable and an empty one both give an empty string, so callers treat them alike.
std::string GetEnvString(const char* name) {
  const char* v = ::getenv(name);
  return v ? std::string(v) : std::string();
}

// A lone "/" survives: "/var/tmp//" becomes "/var/tmp" and "///" becomes "/".
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// An operator's override: taken as given when absolute, made absolute against
// the current folder otherwise.
std::string OverrideFolder(const char* var) {
  std::string v = GetEnvString(var);
  if (v.empty()) return v;
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(v), ec);
  if (ec) return std::string();
  // Normalizing works on the text alone, so the folder need not exist. With the current folder
  // /srv, "data/../x/" becomes "/srv/x".
  return StripTrailingSlashes(p.lexically_normal().string());
}

// An XDG variable counts only when it holds an absolute path.
std::string XdgFolder(const char* var) {
  std::string v = GetEnvString(var);
  if (v.empty() || v.front() != '/') return std::string();
  return StripTrailingSlashes(v);
}

// Falls back to the password database when $HOME is unset, empty or relative, as may happen for a
// service.
std::string HomeFolder() {
  std::string home = XdgFolder("HOME");
  if (!home.empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it knows no limit, hence the fixed size.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  // getpwuid_r also returns 0 when the user has no entry and then leaves result null, so both are
  // tested. pw_dir points into buf and is copied before buf goes away.
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
      result->pw_dir[0] == '/')
    return StripTrailingSlashes(result->pw_dir);
  return std::string();
}

std::string DataHome() {
  std::string v = XdgFolder("XDG_DATA_HOME");
  if (!v.empty()) return v;
  std::string home = HomeFolder();
  // Without a home the result stays empty; appending anyway would give "/.local/share" at the
  // root.
  return home.empty() ? home : home + "/.local/share";
}

std::string FirstOf(std::initializer_list<std::string> candidates) {
  for (const auto& c : candidates)
    if (!c.empty()) return c;
  return std::string();
}

// The GNU and the POSIX strerror_r differ in their result; both are handled.
[[maybe_unused]] const char* StrErrorResult(int rc, const char* buf) { return rc == 0 ? buf : nullptr; }
// Overload resolution on the type strerror_r returns picks the right function. The GNU form may
// answer a text outside the buffer, so its returned pointer counts, not buf.
[[maybe_unused]] const char* StrErrorResult(const char* text, const char*) { return text; }

}  // namespace

TCVNEnvironment::TCVNEnvironment() {
  std::string temp = OverrideFolder(CVN_TEMP_DIR_VAR);
  if (temp.empty()) {
    std::error_code ec;
    fs::path p = fs::temp_directory_path(ec);  // $TMPDIR or the system's own
    if (!ec) temp = StripTrailingSlashes(p.string());
  }
  // Stays empty when no temporary folder was found, and TempDirectory then answers empty too.
  FTempBase = Utf8ToUtf16(temp);
  std::string dataHome = DataHome();
  FAppDataDirectory = Utf8ToUtf16(FirstOf({OverrideFolder(CVN_APPDATA_DIR_VAR), dataHome}));
  FCommonDataDirectory = Utf8ToUtf16(FirstOf({OverrideFolder(CVN_COMMONDATA_DIR_VAR), dataHome}));
  std::string home = HomeFolder();
  FDocumentsDirectory =
      Utf8ToUtf16(FirstOf({OverrideFolder(CVN_DOCUMENTS_DIR_VAR), XdgFolder("XDG_DOCUMENTS_DIR"),
                           home.empty() ? home : home + "/Documents"}));
}

TCVNEnvironment::~TCVNEnvironment() {
  std::lock_guard<std::mutex> guard(FTempLock);
  // A forked child inherits FTempDirectory; without the process check its exit would delete the
  // folder its parent still uses.
  if (!FTempDirectory.empty() && FTempOwnerPid == ::getpid()) {
    std::error_code ec;
    fs::remove_all(fs::path(FTempDirectory), ec);
  }
}

TCVNString TCVNEnvironment::MapStringToUnicode(std::string_view value, uint32_t codePage) {
  return AnsiToUnicode(value, codePage);
}

std::string TCVNEnvironment::MapStringToAnsi(std::u16string_view value, uint32_t codePage) {
  return UnicodeToAnsi(value, codePage);
}

namespace {

constexpr std::string_view kTempPrefix = "cvn-";

// The process ID in "cvn-<ID>-XXXXXX"; 0 when the name is not of that form.
pid_t TempFolderProcess(std::string_view name) {
  if (!name.starts_with(kTempPrefix)) return 0;
  name.remove_prefix(kTempPrefix.size());
  const size_t dash = name.find('-');
  // For "cvn-4711-aB3xYz" the rest is "4711-aB3xYz": the dash is at 4 and 11 - 4 - 1 = 6
  // characters follow it.
  if (dash == std::string_view::npos || dash == 0 || name.size() - dash - 1 != 6) return 0;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
  // The number must reach right up to the dash, so "12x4" is refused, as are 0 and values too
  // large for pid_t.
  return error == std::errc() && end == name.data() + dash && pid > 0 ? pid : 0;
}

// Signal 0 delivers nothing and only checks the target. A process of another user fails with EPERM
// but exists, so only ESRCH counts as dead.
bool ProcessRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

int TCVNEnvironment::RemoveTempFoldersOfDeadProcesses(const TCVNString& tempPath) {
  int removed = 0;
  std::error_code error;
  // A folder that cannot be opened sets error and ends the loop at once, giving 0.
  for (fs::directory_iterator entry(Utf16ToUtf8(tempPath), error), end; !error && entry != end;
       entry.increment(error)) {
    const pid_t pid = TempFolderProcess(entry->path().filename().string());
    if (pid == 0 || pid == ::getpid() || ProcessRuns(pid)) continue;
    struct stat facts {};
    // lstat does not follow links, so a link to a folder fails S_ISDIR and its target is left
    // alone.
    if (::lstat(entry->path().c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode) || facts.st_uid != ::geteuid())
      continue;
    std::error_code ignored;
    // On failure remove_all returns the largest unsigned value, which is also above 0, so the
    // error code has to be tested as well.
    if (fs::remove_all(entry->path(), ignored) > 0 && !ignored) ++removed;
  }
  return removed;
}

TCVNString TCVNEnvironment::TempDirectory() const {
  std::lock_guard<std::mutex> guard(FTempLock);
  // A failed creation leaves FTempDirectory empty, so the next call tries again. The test of
  // FTempBase also guarantees that pattern.back() below has a character to look at.
  if (FTempDirectory.empty() && !FTempBase.empty()) {
    RemoveTempFoldersOfDeadProcesses(FTempBase);
    std::string pattern = Utf16ToUtf8(FTempBase);
    if (pattern.back() != '/') pattern += '/';
    pattern += std::string(kTempPrefix) + std::to_string(::getpid()) + "-XXXXXX";
    // mkdtemp makes the folder with mode 0700: no other user can list it or
    // place a file in it.
    if (::mkdtemp(pattern.data()) != nullptr) {
      // mkdtemp has replaced the X's inside pattern, so it now holds the real name.
      FTempDirectory = pattern + "/";
      FTempOwnerPid = ::getpid();
    }
  }
  return Utf8ToUtf16(FTempDirectory);
}

TCVNString TCVNEnvironment::TempFileName() const {
  TCVNString dir = TempDirectory();
  if (dir.empty()) return dir;
  std::string pattern = Utf16ToUtf8(dir) + "cvnXXXXXX";
  int fd = ::mkstemp(pattern.data());  // created 0600, never an existing file
  // Only the name is handed on; the descriptor just proves that the file was created and is closed
  // again.
  if (fd < 0) return TCVNString();
  ::close(fd);
  return Utf8ToUtf16(pattern);
}

TCVNString TCVNEnvironment::ModuleFileName() {
  std::error_code ec;
  // On Linux this link leads to the executable of the calling process.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? TCVNString() : Utf8ToUtf16(p.string());
}

TCVNString TCVNEnvironment::ComputerName() {
  char buf[256] = {};
  // One byte less than the zeroed buffer is offered, so the name stays terminated even if it is
  // cut.
  if (::gethostname(buf, sizeof(buf) - 1) != 0) return TCVNString();
  TCVNString name = Utf8ToUtf16(buf);
  if (name.size() > 15) name.resize(15);
  return name;
}

TCVNString TCVNEnvironment::UserName() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  // As in HomeFolder, a return of 0 with a null result means that the user has no entry.
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result || !result->pw_name)
    return TCVNString();
  TCVNString name = Utf8ToUtf16(result->pw_name);
  if (name.size() > 256) name.resize(256);
  return name;
}

int32_t TCVNEnvironment::ProcessID() { return static_cast<int32_t>(::getpid()); }

uint32_t TCVNEnvironment::ThreadID() { return static_cast<uint32_t>(::gettid()); }

int32_t TCVNEnvironment::LastError() { return errno; }

void TCVNEnvironment::SetLastError(int32_t errorCode) { errno = errorCode; }

TCVNString TCVNEnvironment::ErrorMessage(int32_t errorCode) {
  char buf[257] = {};
  const char* text = StrErrorResult(::strerror_r(errorCode, buf, sizeof(buf) - 1), buf);
  if (!text) return TCVNString();
  TCVNString msg = Utf8ToUtf16(text);
  if (msg.size() > 256) msg.resize(256);
  return msg;
}

TCVNString TCVNEnvironment::OSErrorText(int32_t errorCode) {
  // Error 2, for example, reads "No such file or directory (OS error 2)" in an English system
  // text.
  return FormatStr(u"%s (OS error %s)", {ErrorMessage(errorCode), IntToStr16(errorCode)});
}

// Takes errno as it stands, so no other system call may come between the failure and this one.
void TCVNEnvironment::RaiseLastError() { throw ECVNOSError(errno); }

ECVNOSError::ECVNOSError(int32_t osError)
    : ECVNOSError(osError, TCVNErrorTemplate::FileManager, {TCVNEnvironment::OSErrorText(osError)}) {}

ECVNOSError::ECVNOSError(int32_t osError, TCVNErrorTemplate tmpl,
                         std::initializer_list<std::u16string_view> args)
    : ECVNException(tmpl, args), FOSError(osError) {}

namespace {

uint32_t Milliseconds(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  // 5 s and 250000000 ns give 5250. The sum is made in 64 bits and then cut to 32, so it wraps
  // after about 49.7 days, which CalcElapsedTime allows for.
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

}  // namespace

uint32_t TCVNEnvironment::TickCount() { return Milliseconds(CLOCK_MONOTONIC); }

uint32_t TCVNEnvironment::CoarseTickCount() { return Milliseconds(CLOCK_MONOTONIC_COARSE); }

void TCVNEnvironment::Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void TCVNEnvironment::YieldThread() { ::sched_yield(); }

TCVNLibraryHandle TCVNEnvironment::LoadLibrary(const TCVNString& libraryFileName) {
  std::string name = Utf16ToUtf8(libraryFileName);
  // Only an absolute name says which file is meant; dlopen would search the
  // library path for any other.
  if (name.empty() || name.front() != '/' || name.find('\0') != std::string::npos) {
    errno = EINVAL;
    return nullptr;
  }
  ::dlerror();  // clears an earlier message
  // RTLD_NOW makes an unresolved symbol fail here instead of at some later call, and RTLD_LOCAL
  // keeps the library's symbols from satisfying other libraries.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    struct stat st {};
    // dlopen reports through dlerror, not errno, so stat supplies the reason: its own error when
    // the file cannot be reached, ELIBBAD when it is there but did not load.
    errno = ::stat(name.c_str(), &st) != 0 ? errno : ELIBBAD;
  }
  return handle;
}

bool TCVNEnvironment::FreeLibrary(TCVNLibraryHandle& handle) {
  if (!handle) return true;
  void* h = handle;
  // Cleared before dlclose, so that even after a failure the caller cannot release the same handle
  // twice.
  handle = nullptr;
  if (::dlclose(h) == 0) return true;
  errno = ELIBBAD;
  return false;
}

void* TCVNEnvironment::GetFunctionPtr(TCVNLibraryHandle handle, const TCVNString& functionName) {
  // A null handle would mean the global scope to dlsym; here it finds nothing.
  if (!handle) return nullptr;
  std::string name = Utf16ToUtf8(functionName);
  // c_str() would end at an embedded null character and look up a shorter, different name.
  if (name.empty() || name.find('\0') != std::string::npos) return nullptr;
  return ::dlsym(handle, name.c_str());
}

TCVNEnvironment& Environment() {
  // The language makes this initialization happen once even when threads race for it, and the
  // destructor runs at normal process exit, which removes the temporary folder.
  static TCVNEnvironment instance;
  return instance;
}

}  // namespace cvn
