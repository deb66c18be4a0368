/*
 * Turns a configured module path into the canonical file name to load, or raises an object error
 * that names the module and the reason. Checks on the text come first, then folder and file are
 * both resolved through symbolic links, and containment, file kind and permission bits are judged
 * on the resolved file.
 */
#include "engine/catalog/modules/cvnmodulepath.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/platform/cvnenv.h"

namespace cvn {

namespace {

[[noreturn]] void RaisePathError(std::u16string_view moduleName, TCVNErrorTemplate reason,
                                 std::initializer_list<std::u16string_view> args) {
  throw ECVNException(TCVNErrorTemplate::ObjectError, {u"module", moduleName, FormatError(reason, args)});
}

[[noreturn]] void RaiseOSError(std::u16string_view moduleName, int error) {
  RaisePathError(moduleName, TCVNErrorTemplate::ReasonModuleNotLoaded,
                 {TCVNEnvironment::ErrorMessage(error)});
}

// Compares whole components, so "/m/a..b" passes while "/m/.." is caught when its last component,
// from index 3 to the end, is read.
bool HasParentStep(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// The canonical form of an existing path; false with errno set when there is none.
bool Canonical(const std::string& path, std::string& result) {
  // Given a null buffer, realpath allocates the result with malloc, hence the free deleter.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return false;
  result = resolved.get();
  return true;
}

}  // namespace

std::u16string CheckModulePath(std::u16string_view modulePath, std::u16string_view modulesFolder,
                               std::u16string_view moduleName) {
  if (modulesFolder.empty()) RaisePathError(moduleName, TCVNErrorTemplate::ReasonModulesFolderMissing, {});
  const std::string path = Utf16ToUtf8(modulePath);
  // An embedded null would end the path early at c_str(), so the system calls would see a shorter
  // path than the one checked.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
    RaisePathError(moduleName, TCVNErrorTemplate::ReasonModulePathRelative, {modulePath});
  if (HasParentStep(path))
    RaisePathError(moduleName, TCVNErrorTemplate::ReasonModulePathParent, {modulePath});

  std::string folder;
  if (!Canonical(Utf16ToUtf8(modulesFolder), folder)) RaiseOSError(moduleName, errno);
  std::string file;
  if (!Canonical(path, file)) RaiseOSError(moduleName, errno);
  // Without the closing slash, folder "/opt/mod" would also match "/opt/mod2/x.so" as a prefix.
  // The root folder already ends in one.
  if (folder.back() != '/') folder.push_back('/');
  if (file.size() <= folder.size() || file.compare(0, folder.size(), folder) != 0)
    RaisePathError(moduleName, TCVNErrorTemplate::ReasonModulePathOutside, {modulePath, modulesFolder});

  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) RaiseOSError(moduleName, errno);
  if (!S_ISREG(st.st_mode)) RaisePathError(moduleName, TCVNErrorTemplate::ReasonModuleFileKind, {modulePath});
  // Mode 0664 is refused for its group write bit, while 0644 passes because the owner may write.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    RaisePathError(moduleName, TCVNErrorTemplate::ReasonModuleFileWritable, {modulePath});
  return Utf8ToUtf16(file);
}

}  // namespace cvn
