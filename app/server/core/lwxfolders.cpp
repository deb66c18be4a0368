/*
 * Works out the server's folders as text and, separately, makes folders on disk. KnownFolders asks
 * an injected environment reader for each variable and falls back step by step, down to the
 * account's home folder. It creates nothing, so a folder that must exist has to go through
 * EnsureFolder before files are opened in it.
 */
#include "app/server/core/lwxfolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"

namespace cvn {
namespace {

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string HomeFolder(const TEnvironmentReader& environment) {
  if (std::optional<std::string> home = environment("HOME")) return *home;
  // A process without HOME takes the account's own home folder.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A return of 0 with a null found means the account has no entry, so both are checked. The
  // strings of entry point into buffer, so the result is copied out before buffer goes.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0')
    return found->pw_dir;
  throw ECVNException(600, u"The home folder of the server's account is not known");
}

// The variable's folder, else the XDG variable's folder plus the server's
// name, else the home folder's fallback plus that name.
std::string Folder(const TEnvironmentReader& environment, const char* own, const char* xdg,
                   const char* homeFallback) {
  // The server's own variable is taken as it stands, while the XDG one gets the server's name
  // added: "/srv/a" gives "/srv/a/" here, but "/srv/a/LodgewiseServer/" on the next line.
  if (std::optional<std::string> folder = environment(own)) return WithSlash(*folder);
  if (std::optional<std::string> base = environment(xdg)) return WithSlash(*base) + "LodgewiseServer/";
  return WithSlash(HomeFolder(environment)) + homeFallback + "/LodgewiseServer/";
}

}  // namespace

std::optional<std::string> ProcessEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // An empty variable counts as unset; otherwise WithSlash would turn it into "/".
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string(value);
}

TKnownFolders KnownFolders(const TEnvironmentReader& environment, const std::string& programPath) {
  TKnownFolders folders;
  folders.ProgramFolder = WithSlash(std::filesystem::path(programPath).parent_path().string());
  folders.ConfigFolder = Folder(environment, "LODGEWISE_DATA_DIR", "XDG_DATA_HOME", ".local/share");
  folders.DocumentsFolder = Folder(environment, "LODGEWISE_DOCUMENTS_DIR", "XDG_DOCUMENTS_DIR", "Documents");
  return folders;
}

// Walks up to the nearest existing folder, then creates downwards, since mkdir makes one level
// only. For "/a/b/" with "/a" present, the list is "/a/b/" and "/a/b"; the first has no file name
// and is skipped.
void EnsureFolder(const std::string& folder) {
  std::error_code error;
  std::filesystem::path path(folder);
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = path; !at.empty() && !std::filesystem::exists(at, error);
       at = at.parent_path()) {
    missing.push_back(at);
    // The root is its own parent, so without this the walk would never end.
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (it->empty() || it->filename().empty()) continue;
    // EEXIST is accepted because another process may make the folder between the check and this
    // call.
    if (mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      throw ECVNException(600, u"Cannot create the folder " + Utf8ToUtf16(it->string()) + u" (" +
                                   Utf8ToUtf16(std::generic_category().message(errno)) + u")");
  }
}

}  // namespace cvn
