/*
 * Gives the process a private temporary folder that lives as long as its object. The process ID is
 * part of the folder's name, so each construction first sweeps away the folders of processes that
 * ended without running their destructors.
 */
#include "engine/local/config/cvntempfolder.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string_view>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/platform/cvnenv.h"

namespace cvn {

namespace {

constexpr std::string_view kPrefix = "cvn-";

// The process ID in "cvn-<ID>-XXXXXX"; 0 when the name is not of that form.
pid_t ProcessOf(std::string_view name) {
  if (!name.starts_with(kPrefix)) return 0;
  name.remove_prefix(kPrefix.size());
  const size_t dash = name.find('-');
  // mkdtemp fills in exactly six characters. In "cvn-4711-a1B2c3" the dash is at 4 of the
  // remaining 11 characters, and 11 - 4 - 1 = 6.
  if (dash == std::string_view::npos || dash == 0 || name.size() - dash - 1 != 6) return 0;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
  // The whole ID must be digits and positive: kill takes 0 and negative numbers as process groups.
  return error == std::errc() && end == name.data() + dash && pid > 0 ? pid : 0;
}

// Signal 0 only probes. An error other than ESRCH, such as EPERM for another user's process, still
// means that it exists.
bool ProcessRuns(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

int TCVNTempFolder::RemoveFoldersOfDeadProcesses(const std::u16string& tempPath) {
  int removed = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(Utf16ToUtf8(tempPath), error), end; !error && entry != end;
       entry.increment(error)) {
    const pid_t pid = ProcessOf(entry->path().filename().string());
    // This process may hold other folders that are in use.
    if (pid == 0 || pid == getpid() || ProcessRuns(pid)) continue;
    struct stat facts {};
    // lstat does not follow a symbolic link, so a link with a fitting name is passed over.
    if (lstat(entry->path().c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode) || facts.st_uid != geteuid())
      continue;
    // Kept apart from error, which would end the scan.
    std::error_code ignored;
    if (std::filesystem::remove_all(entry->path(), ignored) > 0 && !ignored) ++removed;
  }
  return removed;
}

TCVNTempFolder::TCVNTempFolder(const std::u16string& tempPath) {
  RemoveFoldersOfDeadProcesses(tempPath);
  std::string pattern = Utf16ToUtf8(tempPath);
  if (!pattern.empty() && pattern.back() != '/') pattern += '/';
  pattern += std::string(kPrefix) + std::to_string(getpid()) + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    // Saved at once, as the calls that build the message may change errno.
    const int code = errno;
    throw ECVNException(TCVNErrorTemplate::FileManager,
                        {FormatStr(u"Cannot create a temporary folder in %s (%s)",
                                   {tempPath, TCVNEnvironment::ErrorMessage(code)})});
  }
  // mkdtemp has replaced the X's in place, so pattern now holds the real path.
  FPath = Utf8ToUtf16(pattern);
}

TCVNTempFolder::~TCVNTempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(Utf16ToUtf8(FPath), ignored);
}

}  // namespace cvn
