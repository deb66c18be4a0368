#pragma once
// Where the engine may load an external module library from. A library runs
// inside the engine with all its rights, so the configuration names only files
// that an administrator placed in one configured modules folder: an absolute
// path without "..", that still lies inside the folder once every symbolic link
// is resolved, naming a regular file that neither its group nor others may
// write. Any thread may call it.

#include <string>
#include <string_view>

namespace cvn {

// Checks Path against the policy above and returns the canonical file name to
// load. Failures raise error 202 for the module ModuleName: the modules folder
// is not configured or missing, the path is relative, holds "..", leads
// outside the folder, names no regular file or a file writable by group or
// others; a file that does not exist is the module's load error with the
// system's reason.
std::u16string CheckModulePath(std::u16string_view path, std::u16string_view modulesFolder,
                               std::u16string_view moduleName);

}  // namespace cvn
