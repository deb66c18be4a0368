/*
 * Makes a process-owned temporary folder on construction and deletes it with its contents on
 * destruction. The constructor first sweeps away folders left by dead processes, then lets mkdtemp
 * pick a free name.
 */
#include "engine/local/engine/cvntempfolder.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/platform/cvnenv.h"

namespace cvn {

namespace {

constexpr std::string_view kPrefix = "cvn-";

}  // namespace

int TCVNTempFolder::RemoveFoldersOfDeadProcesses(const std::u16string& tempPath) {
  // The environment's own folders are named alike: one sweep serves both.
  return TCVNEnvironment::RemoveTempFoldersOfDeadProcesses(tempPath);
}

TCVNTempFolder::TCVNTempFolder(const std::u16string& tempPath) {
  RemoveFoldersOfDeadProcesses(tempPath);
  std::string pattern = Utf16ToUtf8(tempPath);
  if (!pattern.empty() && pattern.back() != '/') pattern += '/';
  pattern += std::string(kPrefix) + std::to_string(getpid()) + "-XXXXXX";
  // mkdtemp fills in the X characters within pattern itself, so pattern holds the final path
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    // Kept at once, since the calls that build the message could change errno.
    const int code = errno;
    throw ECVNException(TCVNErrorTemplate::FileManager,
                        {FormatStr(u"Cannot create a temporary folder in %s (%s)",
                                   {tempPath, TCVNEnvironment::ErrorMessage(code)})});
  }
  FPath = Utf8ToUtf16(pattern);
}

TCVNTempFolder::~TCVNTempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(Utf16ToUtf8(FPath), ignored);
}

}  // namespace cvn
